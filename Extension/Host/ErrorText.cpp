/*
 * Collects pieces of text in one heap buffer and hands the text to the spill callback when the
 * buffer can take no more. Append drives this: it has Reserve make room before each copy and
 * SpillHeld empty the buffer, which stays allocated until destruction.
 */
#include "ErrorText.h"

#include <cstdlib>
#include <cstring>

namespace {

const size_t InitialCapacity = 256;

} // namespace

ErrorText::ErrorText(Spill spill, void* context)
    : spill(spill),
      context(context),
      data(nullptr),
      length(0),
      capacity(0),
      appended(false),
      spilled(false),
      needsSeparator(false)
{
}

ErrorText::~ErrorText()
{
    std::free(data);
}

// Room for `needed` bytes and the NUL; never more than HeldLimit + 1.
bool ErrorText::Reserve(size_t needed)
{
    if (needed + 1 <= capacity)
        return true;
    size_t grown = capacity ? capacity : InitialCapacity;
    while (grown < needed + 1)
        grown *= 2;
    // Doubling from 256 reaches 1048576, one byte short of a full text with its NUL; the next
    // step, 2097152, is cut to 1048577.
    if (grown > HeldLimit + 1)
        grown = HeldLimit + 1;
    char* bigger = static_cast<char*>(std::realloc(data, grown));
    if (!bigger)
        return false;
    data = bigger;
    capacity = grown;
    return true;
}

void ErrorText::SpillHeld()
{
    if (length == 0)
        return;
    data[length] = '\0';
    spill(context, data);
    spilled = true;
    length = 0;
}

void ErrorText::Append(const char* text, size_t pieceLength)
{
    // Even an empty piece needs a buffer, because the closing NUL is written into it.
    if (!Reserve(length))
        return;
    appended = true;
    if (needsSeparator) {
        if (length + 1 > HeldLimit)
            SpillHeld();
        if (!Reserve(length + 1))
            return;
        data[length++] = '\n';
    }
    while (pieceLength > 0) {
        if (length == HeldLimit)
            SpillHeld();
        size_t room = HeldLimit - length;
        size_t take = pieceLength < room ? pieceLength : room;
        if (!Reserve(length + take)) {
            // Spilling sets the length to 0, so the retry asks for `take` bytes only and may fit
            // the buffer already there.
            SpillHeld();
            if (!Reserve(length + take))
                return;
        }
        std::memcpy(data + length, text, take);
        length += take;
        text += take;
        pieceLength -= take;
    }
    data[length] = '\0';
    needsSeparator = length > 0 && data[length - 1] != '\n';
}

void ErrorText::Clear()
{
    length = 0;
    appended = false;
    spilled = false;
    needsSeparator = false;
    if (data)
        data[0] = '\0';
}
