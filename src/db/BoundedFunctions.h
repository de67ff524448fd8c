#pragma once

struct sqlite3;

// Own versions of the SQL functions whose library versions take time in
// proportion to the product of their arguments' lengths (one call on two
// long values runs for minutes, and a statement's deadline is checked only
// between calls). These give the same results in time proportional to the
// sum. For connections that run statements from outside.
namespace BoundedFunctions {

// instr(X, Y), replace(X, Y, Z), ltrim(X, Y), rtrim(X, Y) and trim(X, Y)
// on the connection; true when each was registered.
bool install(sqlite3 *db);

} // namespace BoundedFunctions
