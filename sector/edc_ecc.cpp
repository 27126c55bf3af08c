#include "sector/edc_ecc.h"
