#pragma once

#include <string>

#include "platform/Clock.h"

// "2003-07-14": the date form of the job file's START_DATE and END_DATE.
std::string FormatDate(const platform::LocalTime& time);

// "09:05": the time form of the job file's START_TIME and END_TIME.
std::string FormatTime(const platform::LocalTime& time);
