#include "config/calibration.hpp"
