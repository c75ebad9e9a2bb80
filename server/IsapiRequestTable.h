// The requests in extensions' hands, by ConnID. The ConnID an extension
// gets is a number the table gives out, never the request's address: an
// extension that calls back with the ConnID of a request that has ended
// (a thread of its own that writes late, say) is refused instead of
// reaching freed memory or the next request served at that address.
#pragma once

#include "Platform.h"

#include <httpext.h>

class IsapiRequest;

namespace IsapiRequestTable {

// Lists `request` under a new ConnID.
HCONN Add(IsapiRequest* request);
// Takes the ConnID off the table, after waiting for the callbacks under
// way with it to return; later ones are refused.
void Remove(HCONN id);

// A callback's hold on the request behind a ConnID: while it lasts, the
// request is not taken off the table.
class Use {
public:
    explicit Use(HCONN id);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // Null for a ConnID that names no request (any more).
    IsapiRequest* Request() const { return request; }

private:
    HCONN id;
    IsapiRequest* request;
};

} // namespace IsapiRequestTable
