// Handing a drawing to jw_cad.
//
// Operations: launch_jw_cad.
#pragma once

void launch_jw_cad();
