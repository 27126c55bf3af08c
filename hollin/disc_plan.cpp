#include "hollin/disc_plan.h"

#include "hollin/failure.h"

namespace hollin {

SetPlan plan_set(const std::vector<SourceInfo>&, const std::vector<double>&, const Options&,
                 const DiscFormat&) {
  throw Failure("plan_set: not built yet\n");
}

std::string describe_plan(const SetPlan&, const std::vector<SourceInfo>&) {
  return {};
}

std::vector<int32_t> entry_records(const TrackPlan&, const std::vector<mux::SequenceHeaderMark>&,
                                   const DiscFormat&) {
  return {};
}

}  // namespace hollin
