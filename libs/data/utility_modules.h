// Registration of the utility script modules: cron expressions, regular
// expressions, barcodes, QR codes and the decimal calculator. Each registers
// every function of its module under the module's package URL and returns
// true only if all were registered (start-up stops otherwise).
#pragma once

// "package://libs#cron/cron.wmlsc": cronExpression, cronNextFireDate.
bool VM_CronExpressionRegister();
// "package://libs#regex/regex.wmlsc": regex_compile, regex_match.
bool VM_Regex_Register();
// "package://libs#barcode/barcode.wmlsc": createBC.
bool VM_BarCode_Register();
// "package://libs#qrcode/qrcode.wmlsc": create, encode, setParam.
bool VM_QRCode_Register();
// "package://libs#calc/calc.wmlsc": pow, division.
bool VM_Calc_Register();
