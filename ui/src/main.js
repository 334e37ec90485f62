// The entry of the page's one script: binds the frame and starts the page.
import { installBridge } from './bridge.js';
import { bindShell, boot } from './shell.js';

performance.mark('tallimo:script');
installBridge();
bindShell();
boot();
