#pragma once

// Texts that more than one progress view shows.
namespace viewtexts
{

// The lines that name the list and the message of the run (the dialog has labels for them).
inline constexpr const char* kListPrefix = "List: ";
inline constexpr const char* kSubjectPrefix = "Subject: ";

// The question every view asks before it hands an abort request to the run.
inline constexpr const char* kAbortCaption = "Abort Send";
inline constexpr const char* kAbortQuestion =
    "Are you sure you want to abort the current send process?\n\nYou can finish the process from "
    "\"Reports\" \"Retry\" if you abort the process now.\nClick on \"Yes\" to abort or \"No\" to "
    "continue.";

// What the character-based views write once the abort request has gone to the run.
inline constexpr const char* kAbortNote =
    "Abort requested: the current recipient is finished, then the run ends.";

} // namespace viewtexts
