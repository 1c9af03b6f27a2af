// The gauge effect's parameter-change dispatcher, on the host's UI thread: the core's first steps
// and workflows, and every handled change ends with the project-data save.

#include <string>

#include "gauges/gauge_effect.h"

namespace vtc::internal {

void GaugeEffect::changedParam(const OFX::InstanceChangedArgs& args, const std::string& key) {
    if (!open_param_change(key, args.reason == OFX::eChangeUserEdit, std::nullopt)) {
        return;
    }
    run_core_workflow(key, args.reason, std::nullopt);
    save_project_data();
}

} // namespace vtc::internal
