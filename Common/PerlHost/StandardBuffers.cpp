// The buffers of a script's standard input and output.
//
// Perl gives each handle an 8 KB buffer, and every time STDOUT's fills (or
// STDIN's runs dry) the request's stream costs a call to the server,
// WriteClient or ReadClient, which is a socket operation there: a 5 MB page
// was 640 of them. Standard input and output get 64 KB buffers instead, so a
// large page or upload takes an eighth of the calls. Output still leaves at
// the same points ($|, an explicit flush, close, the end of the script), so
// a script cannot tell; only a buffer not yet made is resized (a BEGIN block
// that printed keeps its own), and only in Perl's own buffering layers.
#include "ExtHost.h"

#include <cstring>

extern "C" {
#include <perliol.h>
}

namespace {

const Size_t StandardBufferSize = 64 * 1024;

bool IsOwnBufferLayer(PerlIOl* layer)
{
    if (!layer || !layer->tab || !(layer->tab->kind & PERLIO_K_BUFFERED) || !layer->tab->name)
        return false;
    // Both keep a PerlIOBuf at their start; other buffered layers (stdio) do not.
    return std::strcmp(layer->tab->name, "perlio") == 0 || std::strcmp(layer->tab->name, "crlf") == 0;
}

void Enlarge(PerlIOl* layer)
{
    if (!IsOwnBufferLayer(layer))
        return;
    PerlIOBuf* buffer = reinterpret_cast<PerlIOBuf*>(layer);
    if (!buffer->buf)
        buffer->bufsiz = StandardBufferSize;
}

} // namespace

void ExtHost::EnlargeStandardBuffers()
{
    // Slots 1 and 2 of the interpreter's handle table are the standard input
    // and output it opened at its start (slot 0 links the table).
    PerlIOl* table = interpreter ? interpreter->Iperlio : nullptr;
    if (!table)
        return;
    Enlarge(table[1].next);
    Enlarge(table[2].next);
}
