// What insmod and rmmod share: the texts of the kernel's module errors.
#pragma once

// The text for an error code of the module calls: the table's own texts
// for the codes the kernel gives them a special meaning, else strerror of
// the code's absolute value.
const char* module_error_text(int code);
