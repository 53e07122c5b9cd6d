// SPDX-License-Identifier: MIT
#pragma once

// The start at sign-in: the session starts this copy of the program with --hidden, in the
// notification area. The switch lives where the desktop's own autostart settings see and switch
// it too (the freedesktop autostart folder on Linux, the Run key on Windows), so its state is
// read from there whenever it is shown, never kept by the program.

namespace autostart {

// Whether the session starts this copy at sign-in.
bool enabled();

// Makes the session start this copy at sign-in, or start nothing of Kvelta's. What cannot be
// done is an Exception that says what and why; the state is then as it was.
void setEnabled(bool on);

} // namespace autostart
