#pragma once

#include "common/base/binarytext.h"

#include <string>

// Dates and times as the system keeps them: a day count since 30 December 1899 with the time of
// day as the fraction (0 is "no date").
using TDateTime = double;

TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
// Raises EConvertError for a date that does not exist.
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond);
bool IsValidDate(int year, int month, int day);
// The local time now.
TDateTime Now();

// "yyyy-mm-dd hh:mm:ss", or "yyyy-mm-dd" at exactly midnight; empty for 0. The form of SQL date
// columns and XML values.
std::string DateTimeToYMDText(TDateTime value);
// "dd/mm/yyyy hh:mm:ss" or "dd/mm/yyyy": the form exchanged with the discovery service.
std::string DateTimeToDMYText(TDateTime value);
// Read by character positions (separators are not checked); 0 for an empty text; a field that is
// not a number reads as 0; a date that does not exist raises EConvertError.
TDateTime YMDTextToDateTime(const std::string& text);
TDateTime DMYTextToDateTime(const std::string& text);
