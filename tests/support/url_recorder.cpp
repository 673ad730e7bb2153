#include "tests/support/url_recorder.h"
