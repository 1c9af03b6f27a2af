#pragma once

#include <filesystem>
#include <functional>

namespace vtc::test {

// Steps whose outcome the superuser's rights would change (it makes a folder in a read-only one,
// opens what it may not read) run as an ordinary user: in a forked copy of this process that,
// when this process is the superuser, first takes the ids of the account nobody (65534).

// Gives `path` to that account when this process is the superuser; nothing otherwise.
void give_to_ordinary_user(const std::filesystem::path& path);

// Runs `step` in the child and returns what it returned (0 to 254); -1 when the child could not
// take the ids or did not end by returning. Any state the step changes (umask, ...) stays there.
int run_as_ordinary_user(const std::function<int()>& step);

} // namespace vtc::test
