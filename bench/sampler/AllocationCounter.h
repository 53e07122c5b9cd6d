// SPDX-License-Identifier: MIT
#pragma once

// Number of calls of the global operator new since the program started. The replacement lives
// in its own file so that the compiler never sees it paired with the standard delete.
long allocationCount();
