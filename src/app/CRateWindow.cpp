#include "app/CRateWindow.h"

bool CRateWindow::TryStart(Clock::time_point now, Clock::time_point& freeAt, bool take)
{
    if (!Limits())
        return true;
    while (!m_starts.empty() && now - *m_starts.begin() >= m_window)
        m_starts.erase(m_starts.begin());
    if (m_starts.size() < m_nMessages)
    {
        if (take)
            m_starts.insert(now);
        return true;
    }
    freeAt = *m_starts.begin() + m_window;
    return false;
}

void CRateWindow::Restamp(Clock::time_point taken, Clock::time_point sent)
{
    if (!Limits())
        return;
    const auto place = m_starts.find(taken);
    if (place != m_starts.end())
        m_starts.erase(place);
    m_starts.insert(sent);
}
