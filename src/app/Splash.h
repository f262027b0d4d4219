#pragma once

namespace vardenix {

class Form1;

// Shows the start-up picture and returns when it is done. There is no
// picture to show yet, so it returns at once.
void SplashShow(Form1 &owner);

} // namespace vardenix
