#include "isofs/vcd_fs.h"

namespace isofs {

VcdFs::VcdFs(Form1Writer& writer, Clock clock) : writer_(writer), clock_(clock) {}

void VcdFs::mk_vcd_iso_fs(int, const int32_t*, const int32_t*) {}

}  // namespace isofs
