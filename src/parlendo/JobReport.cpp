/*
 * Turns job records into lines of text, either a table with one row per job or a labelled list of
 * one job's details, and returns the lines without printing them. Both views take their wording
 * from StateText, ListText and SubjectText, so a job reads the same in either. Text from the files
 * goes through Shown before it is displayed, while paths inside a suggested command go through
 * Quoted instead. The table is built in two passes because the column widths depend on all rows;
 * the details end with what to run next, chosen by the job's state.
 */
#include "parlendo/JobReport.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "config/DayText.h"

namespace jobreport
{

namespace
{

constexpr const char* kMissing = "-";
// The space between two columns of the table.
constexpr const char* kColumnGap = "  ";
// The width of the labels of the details, so that their values line up.
constexpr std::size_t kLabelWidth = 16;

// Room for a line of counts with four numbers.
constexpr std::size_t kCountsBytes = 160;

// Besides letters and digits, the characters a POSIX shell takes as they are in a word.
constexpr std::string_view kShellPlain = "/._-+:@%,=";

// These two formats are filled by Replace, which needs a "%s" in them and fills only the first.
constexpr const char* kNoMessage = "(no message: %s)";
constexpr const char* kNoList = "(no list has LISTID \"%s\")";

// A value of the files as it is shown: control characters (a line end in a subject, a
// terminal's escape) as '?', so that nothing of a file can forge a line or drive the terminal.
std::string Shown(const std::string& text)
{
    std::string shown = text;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return shown;
}

// The columns a text takes on a terminal: its UTF-8 characters (continuation bytes take none).
std::size_t Columns(const std::string& text)
{
    // The top two bits tell the bytes apart: "é" is C3 A9, where C3 is counted and A9 (binary
    // 10101001) is not, so it takes one column although size() says two.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(),
                      [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The format must contain "%s": without it find gives npos and replace throws std::out_of_range.
// The value is put in as it is and not searched again, so a "%s" inside a subject or an error text
// stays plain text.
std::string Replace(const char* format, const std::string& value)
{
    std::string text = format;
    text.replace(text.find("%s"), 2, value);
    return text;
}

// The word as a POSIX shell reads it back: in single quotes unless it needs none, a quote in
// it closing them for an escaped one.
std::string Quoted(const std::string& path)
{
    const auto plain = [](char c)
    {
        // The ranges are spelled out so that the answer does not depend on the locale, as isalnum
        // would; a byte of a UTF-8 character is therefore not plain and gets the path quoted.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kShellPlain.find(c) != std::string_view::npos;
    };
    // An empty path must not be returned bare, as the shell would see no word at all; it falls
    // through and becomes ''.
    if (!path.empty() && std::all_of(path.begin(), path.end(), plain))
        return path;
    std::string quoted = "'";
    // For example, it's becomes 'it'\''s': close the quotes, add an escaped quote, open them
    // again.
    for (const char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Falls back to the LISTID from the job file when no list was found for it, so the reader can
// still tell which list was meant.
std::string ListText(const CJobRecord& record)
{
    return record.HasList() ? Shown(record.ListName())
                            : Replace(kNoList, Shown(record.Job().m_strListId));
}

std::string SubjectText(const CJobRecord& record)
{
    return record.HasMessage() ? Shown(record.Subject())
                               : Replace(kNoMessage, Shown(record.MessageError()));
}

std::string PendingText(const CJobRecord& record)
{
    // A job with RECIPIENTS=0 has not been counted, so "-" is shown rather than a 0 that would
    // read as nothing left to send.
    if (record.Job().m_nRecipients == 0 || !record.HasStatusFile())
        return kMissing;
    return std::to_string(record.Pending());
}

std::string Line(const char* label, const std::string& value)
{
    std::string line = std::string(label) + ":";
    // "State:" (6 characters) is padded to 16. A label too long for the column still gets one
    // space, since the width is then its own size plus one.
    line.resize(std::max(line.size() + 1, kLabelWidth), ' ');
    return line + value;
}

std::string DateTime(const std::string& date, const std::string& time)
{
    // With a date but no time, the date stands alone without a trailing space; only when both are
    // empty does the dash appear.
    if (date.empty() && time.empty())
        return kMissing;
    return Shown(date) + (time.empty() ? "" : " " + Shown(time));
}

} // namespace

std::string StateText(const CJobRecord& record)
{
    switch (record.GetState())
    {
    case CJobRecord::State::Waiting:
        return "waiting";
    case CJobRecord::State::BeingSent:
        return "being sent";
    case CJobRecord::State::Paused:
        return "paused by the daily cap";
    case CJobRecord::State::Stopped:
        return "stopped";
    case CJobRecord::State::StatusLost:
        return "status file lost";
    case CJobRecord::State::NotFiled:
        return "done, not filed";
    case CJobRecord::State::Filed:
        // Filed leaves the switch because its text also depends on the pending count, which is
        // added below when it is above 0.
        break;
    }
    return record.Pending() > 0 ? "filed, " + std::to_string(record.Pending()) + " pending"
                                : std::string("filed");
}

std::string SendCommand(const std::string& settingsPath, const std::string& jobPath)
{
    // Each path is quoted by itself, so the spaces between the words still separate them: /var/my
    // box/a.job becomes one argument, '/var/my box/a.job'.
    return "send --ini " + Quoted(settingsPath) + " " + Quoted(jobPath);
}

std::vector<std::string> JobTable(const std::vector<CJobRecord>& records)
{
    constexpr std::size_t kColumns = 8;
    // The number columns are right-aligned, the others left-aligned; the last is not padded.
    constexpr std::array<bool, kColumns> kRight = {false, false, true,  true,
                                                   true,  true,  false, false};
    // The header is an ordinary first row, so it counts towards the widths, and without any
    // records the table is just the header line.
    std::vector<std::array<std::string, kColumns>> rows;
    rows.push_back({"JOBID", "STATE", "RCPT", "SENT", "ERR", "PEND", "LIST", "SUBJECT"});
    for (const CJobRecord& record : records)
    {
        const JobInfo& job = record.Job();
        rows.push_back({Shown(record.JobId()), StateText(record), std::to_string(job.m_nRecipients),
                        std::to_string(job.m_nSent - job.m_nErrors), std::to_string(job.m_nErrors),
                        PendingText(record), ListText(record), SubjectText(record)});
    }
    std::array<std::size_t, kColumns> widths{};
    for (const auto& row : rows)
        for (std::size_t i = 0; i < kColumns; ++i)
            widths[i] = std::max(widths[i], Columns(row[i]));

    std::vector<std::string> lines;
    for (const auto& row : rows)
    {
        std::string line;
        for (std::size_t i = 0; i < kColumns; ++i)
        {
            // The subtraction is unsigned but cannot wrap, since widths[i] is the maximum over
            // these same rows. It uses Columns, not size(), so that accented text lines up.
            const std::string pad(widths[i] - Columns(row[i]), ' ');
            if (i > 0)
                line += kColumnGap;
            // Padding the last column would only leave spaces at the end of the line.
            if (i + 1 == kColumns)
                line += row[i];
            else
                line += kRight[i] ? pad + row[i] : row[i] + pad;
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> JobDetails(const CJobRecord& record, const std::string& settingsPath)
{
    const JobInfo& job = record.Job();
    const bool inOutbox = record.GetFolder() == CJobRecord::Folder::Outbox;
    std::vector<std::string> lines;
    lines.push_back("Job " + Shown(record.JobId()) + (inOutbox ? " in the outbox" : " in sent"));
    lines.push_back(Line("State", StateText(record)));
    // The record's JobId and the JOBID inside the job file can differ; the line appears only then,
    // because send goes by the one inside the file.
    if (job.m_strJobId != record.JobId())
        lines.push_back(Line("JOBID", "the job file says JOBID=" + Shown(job.m_strJobId) +
                                          ": send takes that job's files"));
    lines.push_back(Line("List", record.HasList() ? Shown(record.ListName()) + " (LISTID " +
                                                        Shown(job.m_strListId) + ", " +
                                                        Shown(record.ListFile()) + ")"
                                                  : ListText(record)));
    lines.push_back(Line("Subject", SubjectText(record)));

    lines.push_back(Line("Job file", Shown(record.JobPath())));
    lines.push_back(
        Line("Message file",
             Shown(record.MessagePath()) +
                 (record.HasMessage() ? "" : " (" + Shown(record.MessageError()) + ")")));
    std::string status = Shown(record.StatusPath());
    // Three outcomes: the counts when the status file was read, "(none)" when it is absent without
    // an error, and otherwise the error itself.
    if (record.HasStatusFile())
    {
        char counts[kCountsBytes];
        std::snprintf(counts, sizeof counts, ": %d recipients, %d delivered, %d pending",
                      record.StatusLines(), record.Delivered(), record.Pending());
        status += counts;
    }
    else
        status +=
            record.StatusError().empty() ? " (none)" : " (" + Shown(record.StatusError()) + ")";
    lines.push_back(Line("Status file", status));
    if (!record.FailuresPath().empty())
        lines.push_back(Line("Failures", Shown(record.FailuresPath())));

    lines.push_back(
        Line("Written", DateTime(job.m_strDate, job.m_strTime) + " (the manager's DATE and TIME)"));
    lines.push_back(Line("First sent", DateTime(job.m_strStartDate, job.m_strStartTime)));
    lines.push_back(Line("Last run ended", DateTime(job.m_strEndDate, job.m_strEndTime)));
    char counts[kCountsBytes];
    std::snprintf(counts, sizeof counts, "RECIPIENTS=%d SENT=%d ERRORS=%d (%d reached)",
                  job.m_nRecipients, job.m_nSent, job.m_nErrors, job.m_nSent - job.m_nErrors);
    lines.push_back(Line("Counts", counts));

    if (!record.LockError().empty())
        lines.push_back(Line("Lock", "cannot be looked at: " + Shown(record.LockError())));
    // This is the path in the outbox even for a filed job, because "job resume" moves the job file
    // there before send is run.
    const std::string send = SendCommand(settingsPath, record.OutboxJobPath());
    switch (record.GetState())
    {
    case CJobRecord::State::BeingSent:
        lines.push_back(Line("Sent by", record.LockHolder().empty()
                                            ? std::string("a run of send")
                                            : "send, process " + Shown(record.LockHolder())));
        break;
    case CJobRecord::State::Paused:
    {
        // The clock is read once here, and the remaining time is the moment the cap frees up minus
        // now.
        const std::int64_t now = daytext::SecondsSince1970();
        char cap[kCountsBytes];
        std::snprintf(cap, sizeof cap, "%zu messages in the last 24 hours (MAXPERDAY=%d)",
                      record.DayCount(), record.MaxPerDay());
        lines.push_back(Line("Daily cap", cap));
        lines.push_back(
            Line("To go on", "from " + daytext::UtcText(record.DayFreesAt()) + " UTC (in " +
                                 daytext::SpanText(record.DayFreesAt() - now) + "): " + send));
        break;
    }
    case CJobRecord::State::Waiting:
        lines.push_back(Line("To send", send));
        break;
    case CJobRecord::State::Stopped:
        lines.push_back(Line("To go on", send));
        break;
    case CJobRecord::State::NotFiled:
        lines.push_back(Line("To file it", send));
        break;
    case CJobRecord::State::StatusLost:
        lines.push_back(
            Line("To go on", "restore " + Shown(record.StatusPath()) + ", then " + send));
        break;
    case CJobRecord::State::Filed:
        // Send works on the outbox, so a filed job must be resumed first and sent second. With
        // nothing pending there is nothing to run and no line is added.
        if (record.Pending() > 0)
            lines.push_back(Line("To go on", "parlendo --ini " + Quoted(settingsPath) +
                                                 " job resume " + Quoted(record.JobId()) +
                                                 ", then " + send));
        break;
    }
    return lines;
}

} // namespace jobreport
