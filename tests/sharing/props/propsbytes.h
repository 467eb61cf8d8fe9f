#pragma once

// Builders of the small files the property reader tests read: every fixture is written byte by
// byte by the test itself.
#include "tests/support/testhome.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>

namespace propstest {

inline std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}
inline std::string BE16(std::uint32_t v) {
    return Bytes({int(v >> 8 & 0xFF), int(v & 0xFF)});
}
inline std::string LE16(std::uint32_t v) {
    return Bytes({int(v & 0xFF), int(v >> 8 & 0xFF)});
}
inline std::string BE32(std::uint32_t v) {
    return BE16(v >> 16) + BE16(v & 0xFFFF);
}
inline std::string LE32(std::uint32_t v) {
    return LE16(v & 0xFFFF) + LE16(v >> 16);
}
inline std::string Synchsafe(std::uint32_t v) {
    return Bytes({int(v >> 21 & 0x7F), int(v >> 14 & 0x7F), int(v >> 7 & 0x7F), int(v & 0x7F)});
}
// A text padded with zero bytes (or cut) to a width.
inline std::string Padded(const std::string& text, std::size_t width) {
    std::string out = text.substr(0, width);
    out.resize(width, '\0');
    return out;
}

// Writes the bytes to a file of the test's home and answers its path.
inline std::string WriteFixture(const std::string& name, const std::string& bytes) {
    const std::string path = testsupport::TestHome() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// The 128-byte ID3v1 tag.
inline std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album,
                         const std::string& year) {
    return "TAG" + Padded(title, 30) + Padded(artist, 30) + Padded(album, 30) + Padded(year, 4) +
           std::string(30, '\0') + std::string(1, '\xFF');
}

// A Lyrics3 v2 block: "LYRICSBEGIN", the fields, six digits of size, "LYRICS200".
inline std::string Lyrics3(const std::string& fields) {
    const std::string body = "LYRICSBEGIN" + fields;
    char size[7];
    std::snprintf(size, sizeof size, "%06zu", body.size());
    return body + size + "LYRICS200";
}
inline std::string Lyrics3Field(const std::string& id, const std::string& value) {
    char length[6];
    std::snprintf(length, sizeof length, "%05zu", value.size());
    return id + length + value;
}

// ID3v2 frames of versions 3 and 4 (the size field as the version writes it) and 2.
inline std::string Frame3(const std::string& id, const std::string& content, int formatFlags = 0) {
    return id + BE32(static_cast<std::uint32_t>(content.size())) + Bytes({0, formatFlags}) + content;
}
inline std::string Frame4(const std::string& id, const std::string& content, int formatFlags = 0) {
    return id + Synchsafe(static_cast<std::uint32_t>(content.size())) + Bytes({0, formatFlags}) + content;
}
inline std::string Frame2(const std::string& id, const std::string& content) {
    const auto n = static_cast<std::uint32_t>(content.size());
    return id + Bytes({int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF)}) + content;
}
// A Latin-1 text frame's content, and a UTF-16 one with the mark FF FE.
inline std::string Latin1Text(const std::string& text) {
    return std::string(1, '\0') + text;
}
inline std::string Utf16Text(const std::u16string& text, bool bigEndian = false) {
    std::string out = bigEndian ? Bytes({1, 0xFE, 0xFF}) : Bytes({1, 0xFF, 0xFE});
    for (char16_t c : text)
        out += bigEndian ? BE16(c) : LE16(c);
    return out;
}
// The tag: header and body; the size field counts the body (and padding).
inline std::string Id3v2(int version, int flags, const std::string& body, std::size_t padding = 0) {
    const std::string padded = body + std::string(padding, '\0');
    return "ID3" + Bytes({version, 0, flags}) + Synchsafe(static_cast<std::uint32_t>(padded.size())) + padded;
}
// Unsynchronisation: a zero byte after every 0xFF.
inline std::string Unsynchronise(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        out += c;
        if (static_cast<unsigned char>(c) == 0xFF)
            out += '\0';
    }
    return out;
}

// An APE tag (version 2000) without a header: the items and the footer.
inline std::string ApeItem(const std::string& key, const std::string& value) {
    return LE32(static_cast<std::uint32_t>(value.size())) + LE32(0) + key + std::string(1, '\0') + value;
}
inline std::string ApeTag(const std::string& items, std::uint32_t count) {
    const auto size = static_cast<std::uint32_t>(items.size() + 32);
    return items + "APETAGEX" + LE32(2000) + LE32(size) + LE32(count) + LE32(0) + std::string(8, '\0');
}

// MPEG audio frame headers.
inline const std::string kMpeg1Layer3_128k_44100 = Bytes({0xFF, 0xFB, 0x90, 0x00}); // 417 bytes
inline const std::string kMpeg2Layer3_64k_22050 = Bytes({0xFF, 0xF3, 0x80, 0x00});  // 208 bytes
// A frame of the given length: its header and zero bytes.
inline std::string MpegFrame(const std::string& header, std::size_t length) {
    return header + std::string(length - header.size(), '\0');
}

} // namespace propstest
