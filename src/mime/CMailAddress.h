#pragma once

#include <string>

// One mailbox: a display name and an address without angle brackets. A plain value type.
class CMailAddress
{
public:
    CMailAddress() = default;
    CMailAddress(std::string name, std::string address);

    // "name <address>" when there is a name, the bare address otherwise. The name is neither
    // quoted nor encoded.
    std::string FormatAddress() const;

    std::string m_strName;
    std::string m_strAddress;
};
