// The full path of Tobrin.dll, without a leading "\\?\" and with backslashes
// only; written once at start-up. The error log and Perl56.dll are found
// beside it, and it is every script's program name.
#pragma once

extern char ModulePath[512];
