#pragma once
// Four layers across the plate [0, 2] x [0, 1], of conductivity 1 / 10^8 /
// 1 / 10^8 from the left, held at 0 on the left and 1 on the right, the top
// and bottom insulated: the temperature is linear in each layer, with the
// resistances 0.5 / k of the layers.

namespace veltrex::testing {

double LayeredPlateExact(double x, double y);

}  // namespace veltrex::testing
