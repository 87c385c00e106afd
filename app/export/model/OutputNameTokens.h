#pragma once
// The tokens that automatic output names are built from, and the tests that
// recognise them again when an exported name is cleaned. Names join tokens
// with '_'.

#include <string>

#include "app/export/model/ExportItem.h"

// "f<start>-<end>", empty when the item has no range.
std::string rangeToken(const ExportItem& item);
// "s<speed>x" with one decimal, speed clamped to 1..16; empty unless enabled
// and the speed is above 1.0001.
std::string speedToken(const ExportItem& item, bool enabled);
// The rate with three decimals and trailing zeros (and point) removed; 24
// for a rate of 0.001 or less.
std::string fpsToken(float rate);

// Text after the last '_' (empty when there is none), and the text before it.
std::string lastNameToken(const std::string& name);
std::string dropLastNameToken(const std::string& name);

bool isAllDigits(const std::string& s);
bool hasKnownMediaExtension(const std::string& name);
bool isFormatToken(const std::string& token);
bool isRangeToken(const std::string& token);
bool isSpeedToken(const std::string& token);
bool isFpsToken(const std::string& token);
bool isTimestampToken(const std::string& token);
