#include "hollin/menu.h"

#include "hollin/failure.h"

namespace hollin {

void add_menu(const MenuJob&, image::DiscJob&) {
  throw Failure("--menu: not built yet\n");
}

}  // namespace hollin
