#pragma once
// Qt's own messages (its warnings, the platform plugins', qDebug and the
// rest) into the program's log instead of straight onto stderr, where a
// reader that stopped reading would hold the thread that printed them.
// Installed by main before anything of Qt runs; a handler installed later
// for a while (the display check) hands on to it.

void routeQtMessagesToLog();
