#pragma once

// The question every view asks before it hands an abort request to the run.
namespace abortquestion
{

inline constexpr const char* kCaption = "Abort Send";
inline constexpr const char* kText =
    "Are you sure you want to abort the current send process?\n\nYou can finish the process from "
    "\"Reports\" \"Retry\" if you abort the process now.\nClick on \"Yes\" to abort or \"No\" to "
    "continue.";

} // namespace abortquestion
