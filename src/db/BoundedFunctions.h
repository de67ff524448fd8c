#pragma once

struct sqlite3;

// Own versions of the SQL functions whose library versions take time in
// proportion to the product of their arguments' lengths, or that the
// library runs without looking at the statement's deadline (which it checks
// only between rows: one row may call a function hundreds of times). These
// give the library's results, byte for byte, in time proportional to the
// sum of the lengths, and stop once the deadline of the thread's statement
// (TempFileDeadline) has passed. For connections that run statements from
// outside.
namespace BoundedFunctions {

// instr(X, Y), replace(X, Y, Z), ltrim(X, Y), rtrim(X, Y), trim(X, Y),
// like(X, Y), like(X, Y, Z) and glob(X, Y) on the connection, LIKE and GLOB
// refusing a pattern of more characters than given, or one whose characters
// times its text's bytes are more than that many times 256 KiB (one
// call costs up to that product); true when each was registered.
bool install(sqlite3 *db, int likePatternCharacters);

} // namespace BoundedFunctions
