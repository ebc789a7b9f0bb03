// Lets a page mark parts of itself as handles for moving the window, with the attribute
// data-torvanel-drag-region. Injected before the page's own scripts into every document.
(function () {
  'use strict';
  // Document-created scripts also run in child frames; only the top-level page may drag.
  if (window.top !== window.self) return;

  var ATTRIBUTE = 'data-torvanel-drag-region';
  var CLICKABLE_TAGS = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'];
  var CLICKABLE_ROLES = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];

  function isClickable(element) {
    if (CLICKABLE_TAGS.indexOf(element.tagName) !== -1) return true;
    var editable = element.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    var tabindex = element.getAttribute('tabindex');
    if (tabindex !== null && tabindex !== '-1') return true;
    var role = element.getAttribute('role');
    return role !== null && CLICKABLE_ROLES.indexOf(role) !== -1;
  }

  function inDragRegion(event) {
    var path = event.composedPath();
    var pressed = path[0];
    for (var i = 0; i < path.length; i++) {
      var element = path[i];
      if (!(element instanceof HTMLElement)) continue;
      var value = element.getAttribute(ATTRIBUTE);
      if (value === null) {
        if (isClickable(element)) return false;
        continue;
      }
      if (value === 'false') return false;
      if (value === 'deep') return true;
      if (value === '' || value === 'true') return element === pressed;
      // Any other value says nothing about this element; keep walking.
    }
    return false;
  }

  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!inDragRegion(event)) return;
    // No text-selection cursor, and the page's later listeners on the document see nothing.
    event.preventDefault();
    event.stopImmediatePropagation();
    var command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                                     : 'plugin:window|start_dragging';
    window.__TORVANEL__.invoke(command);
  });
})();
