// Running an event through every profile, and the serialisation between
// changes of the model and the processes that filter.
//
// Filtering makes no kernel call, so on the one emulated CPU it always runs
// to its end unpreempted; a change that makes no kernel call is just as
// whole. Only a change that makes kernel calls half-way needs
// FilterModelWrite, and filtering pays for it only while one is under way.
#include <cstring>

#include "loadmod/src/events/record.h"
#include "loadmod/src/events/filter_model.h"

FilterProfileMap* master_profile_list = nullptr;

namespace {

ose::SEMAPHORE model_lock{1};
ose::PROCESS model_writer = 0;
int model_depth = 0;

void wait_for_writer() {
    while (model_writer != 0 && model_writer != ose::current_process()) {
        ose::wait_sem(&model_lock);
        ose::signal_sem(&model_lock);
    }
}

}  // namespace

FilterModelWrite::FilterModelWrite() {
    const ose::PROCESS me = ose::current_process();
    if (model_writer == me) {
        ++model_depth;
        return;
    }
    ose::wait_sem(&model_lock);
    model_writer = me;
    model_depth = 1;
}

FilterModelWrite::~FilterModelWrite() {
    if (--model_depth > 0) return;
    model_writer = 0;
    ose::signal_sem(&model_lock);
}

bool filter_event(std::uint32_t id, unsigned char subscriber, unsigned char realm,
                  std::uint32_t severity, std::uint64_t& mask) {
    if (model_writer != 0) wait_for_writer();
    mask = 0;
    const FilterProfileMap* profiles = master_profile_list;
    if (profiles == nullptr || profiles->empty()) {
        mask = ~std::uint64_t{0};
        return true;
    }
    for (const auto& [key, profile] : *profiles) {
        if (profile.number < 64 && profile.filter(id, subscriber, realm, severity)) {
            mask |= std::uint64_t{1} << profile.number;
        }
    }
    return mask != 0;
}

bool filter_event_sig(ose::SIGNAL* sig, std::uint64_t& mask) {
    const auto* e = ose::view<evt_Basic>(sig);
    if (e == nullptr) {
        mask = 0;
        return false;
    }
    return filter_event(e->event_id, e->subscriber, e->realm, e->severity, mask);
}

bool is_lm_app_mgr() {
    char* value = ose::get_env(ose::get_bid(ose::current_process()), "OSE_LM_IDENTITY");
    if (value == nullptr) return false;
    const bool app_mgr = std::strcmp(value, "appMgr") == 0;
    ose::free_env(&value);
    return app_mgr;
}
