// Placeholder until the page's application lands.
'use strict';
