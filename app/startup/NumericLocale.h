#pragma once
// Keeps numbers in text the same on every machine. The application object
// takes the user's locale for the C library, so printf, strtod and friends
// would write and read "24,5" under a decimal-comma locale; this puts the
// numeric part back to "C". Main thread, right after the application object
// is made and before other threads format or parse numbers.

namespace korvane::app {

// Sets LC_NUMERIC to "C"; the other categories (messages, collation, time)
// keep the user's choice.
void useClassicNumericLocale();

} // namespace korvane::app
