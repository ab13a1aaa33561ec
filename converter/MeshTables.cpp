/*
 * Releases the five mesh tables; the row counts keep their old values.
 */
#include "converter/MeshTables.h"

namespace meshdump {

void FreeMeshTables(MeshTables& tables) {
    tables.nodes.reset();
    tables.triangles.reset();
    tables.segments.reset();
    tables.vertexLabels.reset();
    tables.labelNames.reset();
}

}  // namespace meshdump
