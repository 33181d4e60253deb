#pragma once
// The stand-in's three searches. Each starts at the input file's start point, counts its
// model runs the way Ostrich does, and reports its best set at its own end.
#include "session.hpp"

#include <cstdint>

namespace stand_in_ostrich {

// MaxIterations sets, then the best set once more.
void run_dds(Session& session);
// Budget sets (at least 100), checked after each evolution step, then the best once more.
void run_sce(Session& session);
// SwarmSize × (NumGenerations + 1) sets, then the best once more.
void run_pso(Session& session);

}  // namespace stand_in_ostrich
