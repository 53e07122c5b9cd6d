// SPDX-License-Identifier: MIT
// Windows: UI Automation asks the window itself (WM_GETOBJECT) whenever a client starts, and Qt
// answers from then on: there is nothing to follow.

#include "ScreenReaders.h"

void followScreenReaders() {}
