// The four static source tables of the script host: constant, shared by the
// whole process, one per interface, each laid out as Perl declares that
// interface. PerlCreate copies them into the host, so that Perl only ever
// sees a host's own copies and the address of a table identifies its host.
#pragma once

#include "ExtHost.h"

extern const struct IPerlEnv ExtHostEnvTable;
extern const struct IPerlStdIO ExtHostStdIOTable;
extern const struct IPerlLIO ExtHostLIOTable;
extern const struct IPerlProc ExtHostProcTable;

// The host that owns a table, found by the table's fixed place inside it.
ExtHost* HostOfTable(struct IPerlEnv* table);
ExtHost* HostOfTable(struct IPerlStdIO* table);
ExtHost* HostOfTable(struct IPerlLIO* table);
ExtHost* HostOfTable(struct IPerlProc* table);
