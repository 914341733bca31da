// A form's "updating" flag held for a scope: controls set from the settings meanwhile do not act as
// a user's change.
#pragma once

namespace radar_display {

class TUpdateGuard {
public:
    explicit TUpdateGuard(bool &flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~TUpdateGuard() { flag_ = old_; }
    TUpdateGuard(const TUpdateGuard &) = delete;
    TUpdateGuard &operator=(const TUpdateGuard &) = delete;

private:
    bool &flag_;
    bool old_;
};

} // namespace radar_display
