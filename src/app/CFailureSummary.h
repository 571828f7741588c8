#pragma once

#include <map>
#include <string>
#include <vector>

// The members a run could not reach and why: the failure of each member that is still not
// delivered, grouped by cause for the end of the run log and written out as CSV for the people
// who keep the list.
class CFailureSummary
{
public:
    struct Failure
    {
        std::string address;
        std::string name;
        int pass = 0;      // 1 for the main pass, 2 to 4 for the retry passes
        std::string cause; // the server's last reply, or what else ended the delivery
    };

    void Failed(const std::string& address, const std::string& name, int pass,
                const std::string& cause);
    void Delivered(const std::string& address) { m_failures.erase(address); }
    void Clear() { m_failures.clear(); }
    bool IsEmpty() const { return m_failures.empty(); }

    // One line per group, the largest first: "550 5.1.1: 12 members".
    std::vector<std::string> GroupLines() const;
    // "address,name,pass,last reply" and a line per member (RFC 4180: every field quoted,
    // quotes doubled, CR LF line ends), by address.
    std::string CsvText() const;

    // The group of a cause: a reply's code and enhanced status code ("550 5.1.1"), or its code
    // alone; any other cause up to its first colon ("Invalid address: x" is "Invalid
    // address"), so that details of one member do not make a group of their own.
    static std::string GroupOf(const std::string& cause);

private:
    std::map<std::string, Failure> m_failures; // by address
};
