// The server agent's engine: the storage engine's walk, with the server agent's SET of a writable
// scalar (the value's type checked against the scalar's first, a non-null answer taken as done).
#define TORNEL_ENGINE_TYPED_SCALAR_SETS
#include "outside/engines/pelham/pelham.cpp"  // NOLINT(bugprone-suspicious-include)
