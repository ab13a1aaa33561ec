#include "testsupport/LayeredPlate.h"

namespace veltrex::testing {

double LayeredPlateExact(double x, double) {
    const double k[4] = {1, 1e8, 1, 1e8};
    double total = 0, before = 0;
    for (double ki : k) total += 0.5 / ki;
    for (int layer = 0; layer < 4; ++layer) {
        const double start = 0.5 * layer;
        if (x <= start + 0.5 || layer == 3) return (before + (x - start) / k[layer]) / total;
        before += 0.5 / k[layer];
    }
    return 1;
}

}  // namespace veltrex::testing
