#include "mime/CMailAddress.h"

#include <utility>

CMailAddress::CMailAddress(std::string name, std::string address)
    : m_strName(std::move(name)), m_strAddress(std::move(address))
{
}

std::string CMailAddress::FormatAddress() const
{
    if (m_strName.empty())
        return m_strAddress;
    return m_strName + " <" + m_strAddress + ">";
}
