// The page: hands each image the person gives to melsep.cut and shows what
// came out. Every decision about the image is the core's; this only shows
// its listing, in English or Japanese, and offers the files.
(function () {
  'use strict';

  // The page's words are the catalog's (po/ja.po, built into the core),
  // marked _('...') for it; what the core says of an image comes from the
  // core, in the language chosen, as the command line says it. Only the
  // words shown before the core is there are the page's own.
  var early = {
    en: { loading: 'Loading the core…', failedCore: 'The core could not be loaded: ' },
    ja: { loading: 'コアを読み込んでいます…', failedCore: 'コアを読み込めませんでした: ' }
  };

  var coreReady = false;
  function _(english) {
    return coreReady ? melsep.text(english) : english;
  }

  // printf's conversions, each replaced in turn by the next of `values`,
  // which the caller has formatted.
  function format(template, values) {
    var next = 0;
    return template.replace(/%(?:\.\d+)?(?:l|ll|z)?[dsuxX]/g, function () {
      return String(values[next++]);
    });
  }

  function bytes(n) {
    return format(_('%s bytes'), [n.toLocaleString(language)]);
  }

  // The words of the page that stand in index.html, by their key there.
  function pageText(key) {
    switch (key) {
      case 'tagline':
        return _('Cuts the driver and the music records out of a D88 disk image.');
      case 'private':
        return _('Nothing leaves this machine: the images are read and cut ' +
          'inside this page, which makes no network request and works offline.');
      case 'drop':
        return _('Drop D88 images here, or');
      case 'choose':
        return _('Choose images…');
      case 'loading':
        return coreReady ? _('Ready. Images stay on this machine.')
          : early[language].loading;
      case 'zipAll':
        return _('Download the files of every image (zip)');
      case 'footer':
        return _('melsep runs here as WebAssembly: the same code as the ' +
          'command-line tool.');
      default:
        return key;
    }
  }

  // Japanese from the browser, or as the person last chose.
  var language = (navigator.languages && navigator.languages[0] ||
                  navigator.language || 'en').toLowerCase().indexOf('ja') === 0
    ? 'ja' : 'en';
  try {
    language = localStorage.getItem('melsep-language') || language;
  } catch (ignored) { /* storage may be off for file:// pages */ }
  if (language !== 'ja') {
    language = 'en';
  }

  var images = [];   // {name, stem, bytes, disk, result, error}
  var urls = [];     // object URLs of the current view, revoked on redraw

  function element(tag, attributes, children) {
    var node = document.createElement(tag);
    Object.keys(attributes || {}).forEach(function (key) {
      if (key === 'text') {
        node.textContent = attributes[key];
      } else if (key === 'className') {
        node.className = attributes[key];
      } else {
        node.setAttribute(key, attributes[key]);
      }
    });
    (children || []).forEach(function (child) {
      if (child) {
        node.appendChild(child);
      }
    });
    return node;
  }

  function table(headers, rows) {
    return element('table', {}, [
      element('thead', {}, [element('tr', {}, headers.map(function (h) {
        return element('th', { text: h[0], className: h[1] || '' });
      }))]),
      element('tbody', {}, rows.map(function (cells) {
        return element('tr', {}, cells.map(function (cell, k) {
          var td = element('td', { className: headers[k][1] || '' });
          if (cell instanceof Node) {
            td.appendChild(cell);
          } else {
            td.textContent = cell;
          }
          return td;
        }));
      }))
    ]);
  }

  function link(bytes, name, text) {
    var url = URL.createObjectURL(new Blob([bytes],
      { type: 'application/octet-stream' }));
    urls.push(url);
    return element('a', { href: url, download: name, text: text });
  }

  function zipOf(entries) {
    var tree = {};
    entries.forEach(function (entry) { tree[entry[0]] = [entry[1], { level: 0 }]; });
    return fflate.zipSync(tree, { level: 0, mtime: new Date(1980, 0, 1) });
  }

  function drawImage(image, index) {
    var listing = image.result ? image.result.listing
      : image.error && image.error.listing;
    var card = element('section', { className: 'image',
      'aria-labelledby': 'image-' + index });
    card.appendChild(element('h2', { id: 'image-' + index,
      text: image.name + ' (' + bytes(image.bytes.length) + ')' }));
    if (image.error) {
      // The core's reasons, as the command line tells them after the
      // image's name; a file the browser could not read, its own.
      var reasons = (image.error.messages || []).filter(function (message) {
        return message.kind === 'error';
      }).map(function (message) { return message.said; });
      card.appendChild(element('p', { className: 'error', role: 'alert',
        text: reasons.length > 0 ? reasons.join('\n') : String(image.error.message) }));
    }
    // The short object of an image that was not read has no disks.
    if (listing && listing.disks) {
      var disks = listing.disks;
      card.appendChild(element('h3', { text: _('Disks') }));
      card.appendChild(table(
        [[_('Disk'), 'number'], [_('Name')], [_('Media')], [_('Size'), 'number']],
        disks.map(function (disk) {
          return [String(disk.number) + (disk.cut ? ' ✓' : ''), disk.name,
            (disk.mediaName || '0x' + disk.media.toString(16).toUpperCase()) +
            (disk.writeProtected ? ', ' + _('write-protected') : ''),
            bytes(disk.size)];
        })));
      if (disks.length > 1) {
        var select = element('select', { 'data-image': String(index) },
          disks.map(function (disk) {
            var option = element('option', { value: String(disk.number),
              text: format(_('Disk %d: %s'), [disk.number, disk.name]) });
            option.selected = disk.number === listing.disk;
            return option;
          }));
        select.addEventListener('change', function () {
          image.disk = Number(select.value);
          cut(image).then(draw);
        });
        card.appendChild(element('p', {}, [
          element('label', { text: _('Disk to cut') }, [select])]));
      }
      // The core's notes and warnings, in its words; that other disks
      // can be cut, the page's own, as its choice of disk answers it.
      var said = function (kind) {
        return listing.messages.filter(function (message) {
          return message.kind === kind;
        }).map(function (message) {
          var text = message.code === 'other-disks'
            ? format(_('This file holds %d disks: choose another above.'),
              [message.args.disks])
            : message.said;
          return element('li', { text: text });
        });
      };
      var notes = said('note');
      if (notes.length > 0) {
        card.appendChild(element('h3', { text: _('Notes') }));
        card.appendChild(element('ul', { className: 'notes' }, notes));
      }
      card.appendChild(element('h3', { text: _('Sector runs') }));
      card.appendChild(table(
        [[_('Run')], [_('Start'), 'place'], [_('Length'), 'number'], [_('Health')]],
        listing.runs.map(function (run) {
          return [_(run.label),
            'C' + run.start.c + ' H' + run.start.h + ' R' + run.start.r,
            bytes(run.length),
            element('span', { className: run.complete ? 'good' : 'short',
              text: run.complete ? _('complete') : health(run) })];
        })));
      var warnings = said('warning');
      if (warnings.length > 0) {
        card.appendChild(element('h3', { text: _('Warnings') }));
        card.appendChild(element('ul', { className: 'warnings' }, warnings));
      }
    }
    if (image.result) {
      var files = image.result.files;
      card.appendChild(element('h3', { text: _('Files') }));
      card.appendChild(table([[_('File')], [_('Size'), 'number'], ['']],
        files.map(function (file) {
          return [file.name, bytes(file.bytes.length),
            link(file.bytes, file.name, _('download'))];
        })));
      var zip = link(zipOf(files.map(function (file) {
        return [file.name, file.bytes];
      })), image.stem + '.zip', format(_('Download all files as %s.zip'), [image.stem]));
      zip.className = 'button zip';
      card.appendChild(element('p', { className: 'actions' }, [zip]));
    } else if (listing && listing.disks) {
      card.appendChild(element('p', { className: 'quiet',
        text: _('No file is written from this disk.') }));
    }
    return card;
  }

  function draw() {
    urls.forEach(function (url) { URL.revokeObjectURL(url); });
    urls = [];
    var list = document.getElementById('images');
    list.textContent = '';
    images.forEach(function (image, index) {
      list.appendChild(drawImage(image, index));
    });
    var done = images.filter(function (image) { return image.result; });
    var everything = document.getElementById('everything');
    everything.hidden = images.length < 2 || done.length === 0;
    if (!everything.hidden) {
      var entries = [];
      done.forEach(function (image) {
        image.result.files.forEach(function (file) {
          entries.push([image.stem + '/' + file.name, file.bytes]);
        });
      });
      var old = document.getElementById('zip-all');
      var all = link(zipOf(entries), 'melsep.zip', pageText('zipAll'));
      all.id = 'zip-all';
      all.className = 'button';
      old.replaceWith(all);
    }
  }

  // A run that fell short: where, why, and how much, in the catalog's
  // words for what the command line says of it.
  function health(run) {
    return format(run.stop.readOn ? _('incomplete at C%d H%d R%d (%s; read on past it)')
      : _('incomplete at C%d H%d R%d (%s)'),
    [run.stop.c, run.stop.h, run.stop.r, _(run.stop.text)]) +
      format(_(', %s bytes missing'), [run.missing.toLocaleString(language)]);
  }

  function cut(image) {
    var options = { name: image.name };
    if (image.disk !== undefined) {
      options.disk = image.disk;
    }
    return melsep.cut(image.bytes, options).then(function (result) {
      image.result = result;
      image.error = null;
    }, function (error) {
      image.result = null;
      image.error = error;
    });
  }

  // A folder name for each image, the one a batch of them all would give
  // it: the core names them, so that the page and the command line agree.
  function nameFolders() {
    var folders = melsep.folders(images.map(function (image) {
      return image.name;
    }));
    images.forEach(function (image, k) {
      image.stem = folders[k] || 'image-' + (k + 1);
    });
  }

  function take(fileList) {
    var files = Array.prototype.slice.call(fileList);
    return files.reduce(function (done, file) {
      return done.then(function () {
        var image = { name: file.name, stem: '', bytes: new Uint8Array(0) };
        images.push(image);
        nameFolders();
        // A file the browser cannot read, or too large to hold, is shown
        // with its reason like a refused image.
        return file.arrayBuffer().then(function (buffer) {
          image.bytes = new Uint8Array(buffer);
          return cut(image);
        }, function (error) {
          image.error = error;
        });
      });
    }, melsep.ready).then(draw, draw);
  }

  function translate() {
    document.documentElement.lang = language;
    if (coreReady) {
      melsep.language(language);
    }
    document.title = _('melsep: cut the driver and music out of a D88 image');
    Array.prototype.forEach.call(document.querySelectorAll('[data-text]'),
      function (node) {
        node.textContent = pageText(node.getAttribute('data-text'));
      });
    // Each language's name in itself: the switch offers the other.
    var button = document.getElementById('language');
    button.textContent = language === 'ja' ? 'English' : '日本語';
    button.lang = language === 'ja' ? 'en' : 'ja';
  }

  // Every image cut again, so that what the core says is in the language
  // now chosen.
  function recut() {
    return images.reduce(function (done, image) {
      return done.then(function () {
        return image.error && !image.error.messages ? null : cut(image);
      });
    }, Promise.resolve()).then(draw);
  }

  var input = document.getElementById('files');
  var drop = document.getElementById('drop');
  document.getElementById('choose').addEventListener('click', function () {
    input.click();
  });
  input.addEventListener('change', function () {
    take(input.files).then(function () { input.value = ''; });
  });
  ['dragenter', 'dragover'].forEach(function (type) {
    drop.addEventListener(type, function (event) {
      event.preventDefault();
      drop.classList.add('over');
    });
  });
  ['dragleave', 'drop'].forEach(function (type) {
    drop.addEventListener(type, function () { drop.classList.remove('over'); });
  });
  // A file dropped on the zone or beside it is an image, not a page to open.
  window.addEventListener('dragover', function (event) { event.preventDefault(); });
  window.addEventListener('drop', function (event) {
    event.preventDefault();
    take(event.dataTransfer.files);
  });
  document.getElementById('language').addEventListener('click', function () {
    language = language === 'ja' ? 'en' : 'ja';
    try {
      localStorage.setItem('melsep-language', language);
    } catch (ignored) { /* as above */ }
    translate();
    recut();
  });
  melsep.ready.then(function () {
    coreReady = true;
    translate();
    draw();
    document.body.setAttribute('data-ready', '');
  }, function (error) {
    document.getElementById('loading').textContent =
      early[language].failedCore + error;
  });
  translate();
})();
