#include "app/Splash.h"

namespace vardenix {

void SplashShow(Form1 &)
{
}

} // namespace vardenix
