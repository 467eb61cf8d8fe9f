// Stored server message files: whatever a message folder holds is read as a user message and as
// another kind, whole and as headers only. A file may fail only with the system's own exceptions, and a
// message that reads must keep the shapes the inbox and the pop-ups rely on.
#include "chat/usermessage.h"

#include "common/xml/xmlrecord.h"

#include <cstdint>
#include <string>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The kind matters only for user messages (their subject is unescaped): one of each suffices.
    const std::pair<int, bool> reads[] = {{mkUser, false}, {mkMarketing, false}, {mkUser, true}};
    for (const auto& [kind, headersOnly] : reads) {
        {
            try {
                auto m = ParseUserMessage(text, "USR_1", kind, headersOnly);
                if (!m) {
                    if (!text.empty())
                        __builtin_trap();
                    continue;
                }
                if (m->Subtype != msPlain && m->Subtype != msNewFilesShared && m->Subtype != msOfflineMessage)
                    __builtin_trap();
                // An offline message's body is its whole text; the subject is that text or its
                // start followed by "..." (an empty text stays empty in both).
                if (m->Subtype == msOfflineMessage && m->Subject != m->Body) {
                    const std::size_t kept = m->Subject.size() < 3 ? 0 : m->Subject.size() - 3;
                    if (m->Subject.size() < 3 || m->Subject.compare(kept, 3, "...") != 0 ||
                        m->Body.size() <= kept || m->Body.compare(0, kept, m->Subject, 0, kept) != 0)
                        __builtin_trap();
                }
            } catch (const EXML&) {
            }
        }
    }
    return 0;
}
