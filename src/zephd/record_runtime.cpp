// The record-only runtime.
#include "zephd/random_id.h"
#include "zephd/runtime.h"

namespace zeph::zephd {

// Makes `count` instance records without starting anything; each id is the deployment id, a dash
// and five random lower-case letters or digits.
Error RecordRuntime::Start(const InstancePlan& plan, int64_t count,
                           std::vector<api::AppsInstance>* out) {
  out->clear();
  for (int64_t i = 0; i < count; ++i) {
    api::AppsInstance inst;
    inst.ID = plan.deployment_id + "-" + RandomLowerId(5);
    inst.Ctime = Timestamp::Now();
    inst.Status = "Running";
    out->push_back(std::move(inst));
  }
  return nullptr;
}

}  // namespace zeph::zephd
