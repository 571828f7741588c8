#include "app/CRunLogLines.h"

#include "app/LogText.h"
#include "config/DataPaths.h"

namespace
{

constexpr const char* kLogWriteError = "Error: Could not write the log file in %s: %s";
constexpr const char* kLinesLost = "%d log lines could not be written to the log file in %s: %s";
constexpr const char* kCaptionLog = "Run log";

} // namespace

void CRunLogLines::SetDataDir(const std::string& dataDir)
{
    m_strDataDir = dataDir;
    m_log.SetDataDir(dataDir);
}

void CRunLogLines::Add(const std::string& raw, bool flush)
{
    // Every line of the run passes here: names, addresses and server replies get their control
    // characters escaped once, for the window and the file alike.
    const std::string text = LogLineText(raw);
    m_view.SetStatusText(text);
    m_view.AddLogRow(text);
    const CRunLog::WriteOut written = m_log.Add(text, flush);
    if (written == CRunLog::WriteOut::Cleared)
        m_view.ClearLogRows();
    if (written == CRunLog::WriteOut::Failed && !m_bErrorShown)
    {
        // Shown once, on the screen only: the log itself cannot take it.
        m_bErrorShown = true;
        const std::string error = FormatText(
            kLogWriteError, datapaths::LogsPrefix(m_strDataDir).c_str(), m_log.LastError().c_str());
        m_view.SetStatusText(error);
        m_view.AddLogRow(error);
    }
}

void CRunLogLines::ReportUnwritten()
{
    if (m_log.UnwrittenLines() == 0 || m_log.WriteSoFar())
        return;
    m_view.ShowMessageBox(FormatText(kLinesLost, static_cast<int>(m_log.UnwrittenLines()),
                                     datapaths::LogsPrefix(m_strDataDir).c_str(),
                                     m_log.LastError().c_str()),
                          kCaptionLog, IProgressView::Icon::Warning);
}
