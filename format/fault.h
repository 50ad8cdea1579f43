// The descriptions that the structural checks return for a fault: short English texts
// for the inspector and the builder. The engine only tests a check's result for null,
// so its builds (FERRY_FAULT_TEXTS defined as 0) return one shared text for every
// fault and carry none of the descriptions (2 kB of the stub).
#pragma once

#ifndef FERRY_FAULT_TEXTS
#define FERRY_FAULT_TEXTS 1
#endif

#if FERRY_FAULT_TEXTS
#define FERRY_FAULT(text) (text)
#else
#define FERRY_FAULT(text) ("damaged")
#endif
