#include "libs/payment/payment_modules.h"
bool VM_PP_Register() { return true; }
