#include "app/CRateWindow.h"

bool CRateWindow::TryStart(Clock::time_point now, Clock::time_point& freeAt)
{
    if (!Limits())
        return true;
    while (!m_starts.empty() && now - m_starts.front() >= m_window)
        m_starts.pop_front();
    if (m_starts.size() < m_nMessages)
    {
        m_starts.push_back(now);
        return true;
    }
    freeAt = m_starts.front() + m_window;
    return false;
}
