/*
 * Computes the progress percentage shown for an update step, and supplies the controller used when
 * no update service exists; that controller refuses every run and bumps its generation only on the
 * first stop.
 */
#include "companion/update/events.h"

namespace vtc {

int WindowsUpdateProgress::percent() const noexcept {
    if (total == 0) {
        return 0;
    }
    if (done >= total) {
        return 100;
    }
    // Goes through double so done * 100 cannot overflow; done 1 of total 3 gives 33.3, truncated
    // to 33.
    return static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

namespace {

class UnconfiguredUpdateController final : public UpdateController {
public:
    bool check() override { return false; }
    bool install(WindowsUpdateRelease) override { return false; }
    void cancel() override {}
    void stop() override {
        if (!stopped_) {
            stopped_ = true;
            ++generation_;
        }
    }
    std::uint64_t generation() const override { return generation_; }
    bool is_stopped() const override { return stopped_; }
    bool is_busy() const override { return false; }

private:
    bool stopped_ = false;
    std::uint64_t generation_ = 0;
};

} // namespace

std::unique_ptr<UpdateController> make_unconfigured_update_controller() {
    return std::make_unique<UnconfiguredUpdateController>();
}

} // namespace vtc
