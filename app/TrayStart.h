// SPDX-License-Identifier: MIT
#pragma once

class TForm1;

// A start in the notification area (`--hidden`, as the session starts Kvelta at sign-in): the
// icon there and the window not shown, the port opened as the settings say; a click on the icon,
// or a second start, brings the window. A window hidden where the desktop has no notification
// area could never be brought back: there it is shown minimized the ordinary way instead, as a
// minimize leaves it there. A notification area that comes up while the window still lies
// minimized (a panel that starts a few seconds after Kvelta at sign-in) takes it in, as it would
// have taken it from a minimize.
void startInNotificationArea(TForm1 &form);
