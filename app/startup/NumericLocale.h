#pragma once
// Keeps numbers in text the same on every machine. Qt takes the user's
// locale for the C library once per process, when the first application
// object is made, so printf, strtod and friends would write and read "24,5"
// under a decimal-comma locale; this puts the numeric part back to "C".
// The C locale may change only while the process has one thread, and the
// window's application object starts Qt's X event thread as it is made: so
// Qt's step is taken on a short-lived core application object first. Main
// thread, before any other thread runs and before the application object
// is made.

namespace korvane::app {

// Lets Qt set the C locale from the environment now, then sets LC_NUMERIC
// to "C"; the other categories (messages, collation, time) keep the user's
// choice, and the application object made afterwards leaves them all as
// they are.
void settleClassicNumericLocale();

} // namespace korvane::app
