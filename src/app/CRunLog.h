#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"

// The run log: lines are held in memory (the progress view shows the same lines) and appended
// to the day's file "<data dir>logs/<dd Mon yyyy>.txt" in batches, so a long run opens the file
// once per batch and not once per line. While the file cannot be written at most a batch and
// one line are held: further lines drop the held batch, and the next write-out that succeeds
// starts with a note of how many lines were dropped and why.
class CRunLog
{
public:
    // Lines held before the buffer is written out; the progress view's list holds as many.
    static constexpr size_t kBatchLines = 5000;
    // Width of the slash rules around the run header.
    static constexpr size_t kRuleWidth = 79;

    using Clock = std::function<platform::LocalTime()>;

    explicit CRunLog(std::string dataDir = {}, Clock clock = platform::LocalNow);

    void SetDataDir(const std::string& dataDir) { m_strDataDir = dataDir; }

    // What Add did with the buffer, so the view can mirror it.
    enum class WriteOut
    {
        None,    // line kept, nothing written
        Cleared, // batch written to the file, or dropped after failed tries; buffer emptied
        Final,   // final flush written; the lines stay
        Failed,  // the file could not be opened; the lines stay, the next line retries
    };

    // Keeps the line; writes the buffer out when it holds a whole batch or `flush` is set.
    // When a write-out fails with more than a batch held, the held lines are dropped (Cleared).
    WriteOut Add(const std::string& text, bool flush);

    // Writes the lines not yet in the file out now and keeps them, as the view does: a run that
    // waits for a person (a box that says why it stopped) has its log on the disk meanwhile.
    // The next write-out goes on after them. False when the file could not be written.
    bool WriteSoFar();

    // Writes the seven-line run header straight into the day's file (skipped quietly when the
    // file cannot be opened).
    void WriteHeader(const platform::LocalTime& now, const std::string& subject,
                     const std::string& listName, const std::string& jobId) const;

    size_t LineCount() const { return m_lines.size(); }

    // Lines dropped since the last write-out that succeeded.
    size_t DroppedLines() const { return m_nDropped; }

    // Lines the file has not taken: those dropped and those held since the last write-out that
    // succeeded (empty lines, which are never written, left out).
    size_t UnwrittenLines() const;

    // Why the last write-out failed (the file is missing its folder, is a link, ...).
    const std::string& LastError() const { return m_strError; }

    // "<data dir>logs/<dd Mon yyyy>.txt" for the given moment.
    std::string FilePath(const platform::LocalTime& now) const;

private:
    bool WriteBuffer(bool final);
    // The note that opens the next write-out after lines were dropped.
    std::string DroppedNote() const;

    std::string m_strDataDir;
    Clock m_clock;
    std::vector<std::string> m_lines;
    size_t m_nWritten = 0; // the first lines of m_lines that are in the file already
    size_t m_nDropped = 0;
    std::string m_strDropReason; // why the dropped lines could not be written
    bool m_bFinalDue = false;    // a final write-out failed: the next one closes the run
    std::string m_strError;
};

// "%a, %d %b %Y %H:%M" with English names, e.g. "Mon, 14 Jul 2003 09:47".
std::string FormatLogTime(const platform::LocalTime& now);
