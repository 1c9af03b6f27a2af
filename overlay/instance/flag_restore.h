#pragma once

namespace vtc::internal {

// Sets a flag for the scope and gives it back its earlier value on every way out.
class FlagRestore {
public:
    FlagRestore(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
    ~FlagRestore() { flag_ = saved_; }
    FlagRestore(const FlagRestore&) = delete;
    FlagRestore& operator=(const FlagRestore&) = delete;

private:
    bool& flag_;
    bool saved_;
};

} // namespace vtc::internal
