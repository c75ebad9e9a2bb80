// Construction of the per-request connection.
#include "IsapiConnection.h"

#include "../ExtensionSettings.h"

IsapiConnection::IsapiConnection()
    : headersSent(ExtensionSettings.EnableCGIHeader ? 0 : 1)
{
}
