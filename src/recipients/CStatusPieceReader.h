#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Reads a recipient status file's pieces in blocks, each with its byte offsets, so that a pass
// over a file of a million lines costs a read per block instead of a call per byte and a
// position query per line. The pieces are exactly those that base::ReadTextPiece reads a byte
// at a time: at most kMaxPieceChars characters, up to and including the next line feed, a
// CR LF pair counting as one character.
class CStatusPieceReader
{
public:
    // The read buffer of 260 bytes that every piece is read with: 259 characters a piece. An
    // address of up to 255 characters (the member table's column) fits in one piece with its
    // status, separator and line end.
    static constexpr std::size_t kMaxPieceChars = 259;

    struct Piece
    {
        // The piece's bytes as the file holds them: a CR LF at its end stays two bytes. Never
        // empty; its first byte is the piece's first character unless the piece is a bare
        // line end.
        std::string_view bytes;
        std::uint64_t start = 0; // offset of its first byte in the file
        std::uint64_t end = 0;   // offset just after its last byte
        bool atEnd = false;      // reading it ran into the end of the file
    };

    // Over an open file (binary), from its first byte. The stream is read and positioned by
    // the reader alone: whoever writes to it between two pieces may leave it anywhere.
    explicit CStatusPieceReader(std::FILE* file);
    // Over a text in memory.
    explicit CStatusPieceReader(std::string_view text);
    CStatusPieceReader(const CStatusPieceReader&) = delete;
    CStatusPieceReader& operator=(const CStatusPieceReader&) = delete;

    // Goes on from `offset` (the start of a piece, as an earlier reading found it). False when
    // the file cannot be positioned there.
    bool Seek(std::uint64_t offset);

    // The next piece; false at the end of the file (or when it can no longer be read: see
    // Failed). The piece's bytes stay valid until the next call.
    bool Next(Piece& piece);

    // A read failed: the pieces so far are not the whole file.
    bool Failed() const { return m_bFailed; }

    // The length in bytes of the piece that starts `window`: `window` holds at least
    // kLookBytes bytes or reaches the end of the text (`reachesEnd`). `atEnd` tells a piece
    // whose reading ran into that end.
    static std::size_t PieceLength(std::string_view window, bool reachesEnd, bool& atEnd);

    // Positions the file at `offset`; false when refused or beyond what std::fseek reaches.
    static bool SeekFile(std::FILE* file, std::uint64_t offset);

    // The bytes a piece's reading may look at: its characters, the line feed of a CR LF at its
    // end, and the byte after a lone CR at its end, which is looked at and left.
    static constexpr std::size_t kLookBytes = kMaxPieceChars + 2;

private:
    // Reads a block in behind what is left of the current one.
    void Refill();

    std::FILE* m_pFile = nullptr; // non-owning: the caller's open file
    std::vector<char> m_buffer;
    const char* m_pData = nullptr;  // the bytes in hand: the buffer, or the text
    std::size_t m_nPos = 0;         // the next piece's first byte in m_pData
    std::size_t m_nEnd = 0;         // just after the last byte in hand
    std::uint64_t m_nDataStart = 0; // the file offset of m_pData[0]
    bool m_bEof = false;            // the bytes in hand reach the end of the file
    bool m_bFailed = false;
};
