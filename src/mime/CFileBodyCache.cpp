#include "mime/CFileBodyCache.h"

#include "mime/Base64Lines.h"

namespace
{

// Bytes read and encoded per step: 4096 base64 lines, large enough for a few system calls per
// megabyte and small enough to stay in the processor's cache while it is encoded. A multiple
// of the bytes of one line, so that the pieces join into whole lines.
constexpr std::size_t kReadPieceBytes = 4096 * kBase64LineBytes;

} // namespace

FileBody EncodeFileBody(const std::string& path, platform::FileStamp& stamp)
{
    auto body = std::make_shared<std::string>();
    bool sized = false;
    const auto take = [&](const char* data, std::size_t length)
    {
        if (!sized)
        {
            // The stamp of the open file is known by the first piece: the text is made room
            // for once, at its final size (a file that grows while it is read only adds to it).
            if (stamp.size > kMaxFileBodyBytes)
                return false;
            body->reserve(Base64LinesSize(static_cast<std::size_t>(stamp.size)));
            sized = true;
        }
        if (body->size() + Base64LinesSize(length) > Base64LinesSize(kMaxFileBodyBytes))
            return false;
        AppendBase64Lines(reinterpret_cast<const unsigned char*>(data), length, *body);
        return true;
    };
    if (!platform::ReadFileInPieces(path, kReadPieceBytes, take, stamp))
        return nullptr;
    return body;
}

FileBody CFileBodyCache::Get(const std::string& path)
{
    platform::FileStamp now;
    if (!platform::GetFileStamp(path, now))
        return nullptr;
    const std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_entries.find(path);
    if (found != m_entries.end() && found->second.stamp == now)
        return found->second.body;
    if (found != m_entries.end())
        m_entries.erase(found); // the old text goes as soon as no message sends it any more

    platform::FileStamp read;
    FileBody body = EncodeFileBody(path, read);
    ++m_nEncodes;
    if (body == nullptr)
        return nullptr;
    // Kept under the stamp of the file as it was read; a file changed while it was read has a
    // newer stamp by the next use and is read again then.
    m_entries[path] = Entry{read, body};
    return body;
}

std::size_t CFileBodyCache::EncodeCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_nEncodes;
}
