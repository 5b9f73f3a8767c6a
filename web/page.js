// The page: hands each image the person gives to melsep.cut and shows what
// came out. Every decision about the image is the core's; this only shows
// its listing, in English or Japanese, offers the files, and opens them
// into a view of their bytes.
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
  // which the caller has formatted, or by the one its %N$ names, for a
  // language that puts them in another order.
  function format(template, values) {
    var next = 0;
    return template.replace(/%(?:(\d+)\$)?(?:\.\d+)?(?:l|ll|z)?[dsuxX]/g,
      function (conversion, position) {
        return String(values[position ? position - 1 : next++]);
      });
  }

  // Numbers as the core writes them in its messages, so that a count in a
  // table reads as the same count in a warning beside it.
  function bytes(n) {
    return together(format(_('%s bytes'), [String(n)]));
  }

  // A number and the word that counts it, never apart at a line's end.
  function together(text) {
    return text.replace(/(\d) (?=[^\x00-\x7f]|bytes)/g, '$1\u00a0');
  }

  function hex(n, digits) {
    var text = n.toString(16).toUpperCase();
    while (text.length < digits) {
      text = '0' + text;
    }
    return text;
  }

  // The words of the page that stand in index.html, by their key there.
  function pageText(key) {
    switch (key) {
      case 'tagline':
        return _('Cuts the driver and the music records out of a D88 disk image.');
      case 'private':
        return _('Nothing leaves this machine: the images are read and cut ' +
          'inside this page, which makes no network request and works offline.');
      case 'skipPut':
        return _('Skip to putting files back');
      case 'skipImages':
        return _('Skip to the first image');
      case 'cutHeading':
        return _('Cut images');
      case 'drop':
        return _('Drop D88 images here, or choose them with the button below.');
      case 'choose':
        return _('Choose images…');
      case 'loading':
        return coreReady ? _('Ready. Images stay on this machine.')
          : early[language].loading;
      case 'zipAll':
        return _('Download the files of every image (zip)');
      case 'sumsAll':
        return _('Download the SHA-256 sums of the files in that zip (SHA256SUMS)');
      case 'datAll':
        return _('Download a datafile of every image (melsep.dat)');
      case 'clear':
        return _('Clear the list');
      case 'putHeading':
        return _('Put files back');
      case 'putText':
        return _('Drop an image with its edited DRIVER and MUS files here, ' +
          'all together, or choose them with the button below.');
      case 'putChoose':
        return _('Choose an image and files…');
      case 'putRepack':
        return _('Pack records of new lengths anew');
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

  // {name, stem, bytes, disk, result, error, folded, looking: {file: true}}
  var images = [];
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
      if (typeof child === 'string') {
        node.appendChild(document.createTextNode(child));
      } else if (child) {
        node.appendChild(child);
      }
    });
    return node;
  }

  function row(cells, headers, attributes) {
    return element('tr', attributes, cells.map(function (cell, k) {
      return element('td', { className: headers[k][1] || '' }, [cell]);
    }));
  }

  // A table that scrolls sideways on its own where it is wider than the
  // screen, named by its heading and its image's, so that the scrolling
  // part can be reached (scrollStops) and told from the other images'.
  function table(heading, index, headers, rows) {
    return element('div', { className: 'scroll', role: 'region',
      'aria-labelledby': heading + ' image-' + index }, [element('table', {}, [
      element('thead', {}, [element('tr', {}, headers.map(function (h) {
        return element('th', { text: h[0], className: h[1] || '', scope: 'col' });
      }))]),
      element('tbody', {}, rows.map(function (cells) {
        return cells instanceof Node ? cells : row(cells, headers);
      }))
    ])]);
  }

  function heading(id, text) {
    return element('h3', { id: id, text: text });
  }

  // A download whose bytes are made only when it is followed: a zip of a
  // hundred images costs nothing until it is asked for.
  function download(name, text, label, makeBytes, type, kept) {
    var anchor = element('a', { href: '#', download: name, text: text,
      className: 'download' });
    if (label) {
      anchor.setAttribute('aria-label', label);
    }
    anchor.addEventListener('click', function () {
      if (anchor.getAttribute('href') === '#') {
        var url = URL.createObjectURL(new Blob([makeBytes()],
          { type: type || 'application/octet-stream' }));
        if (!kept) {
          urls.push(url);
        }
        anchor.setAttribute('href', url);
      }
    });
    return anchor;
  }

  function zipOf(entries) {
    var tree = {};
    entries.forEach(function (entry) { tree[entry[0]] = [entry[1], { level: 0 }]; });
    return fflate.zipSync(tree, { level: 0, mtime: new Date(1980, 0, 1) });
  }

  // How a batch would count the image: the core's word for it.
  function outcomeOf(image) {
    return image.result ? image.result.outcome
      : image.error && image.error.outcome || 'failed';
  }
  function outcomeText(outcome) {
    switch (outcome) {
      case 'cut':
        return _('cut');
      case 'warned':
        return _('cut, with warnings');
      case 'refused':
        return _('not this kind of disk');
      default:
        return _('failed');
    }
  }

  // The bytes of a file, sixteen to a line: offset, hex, and the printable
  // ASCII. A music record's blocks each start a part of their own, its
  // lead word and each block's continuation byte marked.
  function bytesView(image, file, id) {
    var data = file.bytes;
    var record = file.record;
    var view = element('div', { id: id, className: 'inside', role: 'region',
      'aria-label': format(_('Bytes of %s in %s'), [file.name, image.name]) });
    var part = function (from, to, marks, caption) {
      var pre = element('pre', {});
      for (var line = from; line < to; line += 16) {
        var text = hex(line, 4) + '  ';
        var ascii = '';
        pre.appendChild(document.createTextNode(text));
        for (var k = line; k < line + 16; ++k) {
          if (k >= to) {
            pre.appendChild(document.createTextNode('   '));
            continue;
          }
          var byte = hex(data[k], 2);
          var mark = marks[k - from];
          if (mark) {
            pre.appendChild(element('mark', { className: mark, text: byte }));
            pre.appendChild(document.createTextNode(' '));
          } else {
            pre.appendChild(document.createTextNode(byte + ' '));
          }
          ascii += data[k] >= 0x20 && data[k] < 0x7F ? String.fromCharCode(data[k]) : '.';
        }
        pre.appendChild(document.createTextNode(' ' + ascii + '\n'));
      }
      if (caption) {
        view.appendChild(element('p', { className: 'block', text: caption }));
      }
      view.appendChild(pre);
    };
    if (!record) {
      part(0, data.length, {}, null);
      return view;
    }
    view.appendChild(element('p', { className: 'legend' }, [
      element('mark', { className: 'lead', text: _('lead word') }), ' ',
      element('mark', { className: 'more', text: _('continuation byte: goes on') }), ' ',
      element('mark', { className: 'end', text: _('continuation byte: last block') })]));
    var blocks = Math.ceil(data.length / record.block);
    for (var b = 0; b < blocks; ++b) {
      var from = b * record.block;
      var to = Math.min(from + record.block, data.length);
      var marks = {};
      var caption = format(_('Block %s of %s, at 0x%s'), [b + 1, blocks, hex(from, 4)]);
      if (b === 0) {
        marks[0] = marks[1] = 'lead';
        caption += format(_('; lead word 0x%s'), [hex(data[0] | data[1] << 8, 4)]);
      }
      var at = from + record.continuationAt;
      if (at < to) {
        marks[record.continuationAt] = data[at] !== 0 ? 'more' : 'end';
        caption += format(_('; continuation byte 0x%s: %s'), [hex(data[at], 2),
          data[at] !== 0 ? _('goes on') : _('last block')]);
      }
      part(from, to, marks, caption);
    }
    return view;
  }

  // A button that puts what `makeText` gives on the clipboard when it is
  // pressed, and says so.
  function copyButton(label, name, makeText) {
    var button = element('button', { type: 'button', className: 'copy',
      'aria-label': name, text: label });
    button.addEventListener('click', function () {
      var done = function () { button.textContent = _('copied'); };
      if (navigator.clipboard) {
        navigator.clipboard.writeText(makeText()).then(done, function () {});
      }
    });
    return button;
  }

  // The catalogue of images cut, from the core, as the command line's:
  // each image's files in its folder (as the zip of every image has
  // them), or by their names alone for a folder ''.
  function catalogueOf(done, folderOf) {
    return melsep.catalogue(done.map(function (image) {
      return { bytes: image.bytes, name: image.name, disk: image.disk,
               folder: folderOf(image) };
    }));
  }

  function filesTable(image, index) {
    var headers = [[_('File')], [_('Size'), 'number'], [_('Actions')]];
    var rows = [];
    var told = image.result.listing.files;
    image.result.files.forEach(function (file, k) {
      var id = 'bytes-' + index + '-' + k;
      var look = element('button', { type: 'button', className: 'look',
        id: 'look-' + index + '-' + k, 'aria-controls': id });
      // Its words say what a press does: open the view, or hide it.
      var label = function () {
        var open = !!image.looking[file.name];
        look.setAttribute('aria-expanded', String(open));
        look.setAttribute('aria-label', format(open ? _('Hide %s of %s')
          : _('Look inside %s of %s'), [file.name, image.name]));
        look.textContent = open ? _('hide') : _('look inside');
      };
      label();
      look.addEventListener('click', function () {
        image.looking[file.name] = !image.looking[file.name];
        var open = document.getElementById(id);
        if (open) {
          open.parentNode.parentNode.remove();
        } else {
          look.closest('tr').nextElementSibling.after(inside(image, file, id));
        }
        label();
        scrollStops();
      });
      var sums = told[k] || {};
      rows.push(row([file.name, bytes(file.bytes.length), element('span',
        { className: 'actions' }, [look, download(file.name, _('download'),
          format(_('Download %s of %s'), [file.name, image.name]),
          function () { return file.bytes; })])],
      headers));
      // Its sums under it, the whole width: a SHA-256 needs 64 columns.
      rows.push(element('tr', { className: 'sums-row' }, [
        element('td', { colspan: '3' }, [
          'CRC-32 ', element('code', { text: sums.crc32 || '' }),
          ' SHA-256 ', element('code', { text: sums.sha256 || '' }), ' ',
          copyButton(_('copy SHA-256'),
            format(_('Copy the SHA-256 of %s of %s'), [file.name, image.name]),
            function () { return sums.sha256 || ''; })])]));
      if (image.looking[file.name]) {
        rows.push(inside(image, file, id));
      }
    });
    return table('files-' + index, index, headers, rows);
  }

  function inside(image, file, id) {
    return element('tr', { className: 'inside-row' }, [
      element('td', { colspan: '3' }, [bytesView(image, file, id)])]);
  }

  // The disk table and the choice of another disk; the core's notes. A
  // refused file keeps only the choice.
  function drawDisks(body, image, index, listing, refused) {
    var disks = listing.disks;
    if (!refused) {
      body.appendChild(heading('disks-' + index, _('Disks')));
      body.appendChild(table('disks-' + index, index,
        [[_('Disk')], [_('Name')], [_('Media')], [_('Size'), 'number']],
        disks.map(function (disk) {
          var number = element('span', {}, [element('span', { className: 'nr',
            text: String(disk.number) })]);
          if (disk.cut) {
            number.appendChild(element('span', { className: 'cut' }, [' ',
              element('span', { 'aria-hidden': 'true', text: '✓' }), ' ', _('cut')]));
          }
          return [number, disk.name,
            (disk.mediaName || '0x' + hex(disk.media, 2)) +
            (disk.writeProtected ? ', ' + _('write-protected') : ''),
            bytes(disk.size)];
        })));
    }
    if (disks.length > 1) {
      var select = element('select', { id: 'disk-' + index },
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
      body.appendChild(element('p', {}, [
        element('label', { text: _('Disk to cut') }, [select])]));
    }
    if (refused) {
      return;
    }
    // That other disks can be cut is the page's own sentence, as its
    // choice of disk answers it.
    var notes = listing.messages.filter(function (message) {
      return message.kind === 'note';
    }).map(function (message) {
      return element('li', { text: message.code === 'other-disks'
        ? format(_('This file holds %d disks: choose another above.'), [message.args.disks])
        : message.said });
    });
    if (notes.length > 0) {
      body.appendChild(heading('notes-' + index, _('Notes')));
      body.appendChild(element('ul', { className: 'notes' }, notes));
    }
  }

  // The runs, each one's health with the doubtful sectors the warnings
  // name, and the warnings, each linked to its run.
  function drawRuns(body, index, listing) {
    var warnings = listing.messages.filter(function (message) {
      return message.kind === 'warning';
    });
    var runId = function (label) {
      for (var k = 0; k < listing.runs.length; ++k) {
        if (listing.runs[k].label === label) {
          return 'run-' + index + '-' + k;
        }
      }
      return null;
    };
    var headers = [[_('Run')], [_('Start'), 'place'], [_('Length'), 'number'], [_('Health'), 'says']];
    body.appendChild(heading('runs-' + index, _('Sector runs')));
    body.appendChild(table('runs-' + index, index, headers,
      listing.runs.map(function (run, k) {
        var doubts = [];
        warnings.forEach(function (message, w) {
          if (message.code === 'sector-doubtful' && message.args.run === run.label) {
            doubts.push(w);
          }
        });
        var state = element('span', { className: run.complete ? 'good' : 'short',
          text: run.complete ? _('complete') : health(run) });
        if (doubts.length > 0) {
          state.className = run.complete ? 'doubt' : 'short';
          state.appendChild(document.createTextNode(_(', ')));
          state.appendChild(element('a', { href: '#warning-' + index + '-' + doubts[0],
            text: together(format(doubts.length === 1 ? _('%d doubtful sector')
              : _('%d doubtful sectors'), [doubts.length])) }));
        }
        return row([_(run.label), 'C' + run.start.c + ' H' + run.start.h + ' R' + run.start.r,
          bytes(run.length), state], headers, { id: 'run-' + index + '-' + k });
      })));
    if (warnings.length > 0) {
      body.appendChild(heading('warnings-' + index, _('Warnings')));
      body.appendChild(element('ul', { className: 'warnings' },
        warnings.map(function (message, w) {
          var to = message.args && runId(message.args.run);
          return element('li', { id: 'warning-' + index + '-' + w }, [
            to ? element('a', { href: '#' + to, text: message.said }) : message.said]);
        })));
    }
  }

  function drawImage(image, index) {
    var listing = image.result ? image.result.listing
      : image.error && image.error.listing;
    var outcome = outcomeOf(image);
    var bodyId = 'body-' + index;
    var card = element('section', { className: 'image', 'data-outcome': outcome,
      'aria-labelledby': 'image-' + index });
    var fold = element('button', { type: 'button', className: 'fold', id: 'fold-' + index,
      'aria-expanded': image.folded ? 'false' : 'true', 'aria-controls': bodyId },
    [image.name + ' ', element('span', { className: 'quiet', text: '(' + bytes(image.bytes.length) + ')' })]);
    fold.addEventListener('click', function () {
      image.folded = !image.folded;
      fold.setAttribute('aria-expanded', image.folded ? 'false' : 'true');
      body.hidden = image.folded;
      scrollStops();
    });
    card.appendChild(element('h2', { id: 'image-' + index }, [fold, ' ',
      element('span', { className: 'outcome ' + outcome, text: outcomeText(outcome) })]));
    var body = element('div', { id: bodyId, className: 'body' });
    body.hidden = !!image.folded;
    card.appendChild(body);
    if (image.error) {
      // The core's reasons, once, in the page's language; the command
      // line's lines at hand for one who wants them. A file the browser
      // could not read has its own reason.
      var reasons = (image.error.messages || []).filter(function (message) {
        return message.kind === 'error';
      }).map(function (message) { return message.said; });
      if (reasons.length === 0) {
        reasons = [String(image.error.message)];
      }
      body.appendChild(element('p', { className: 'error', text: reasons.join('\n') }));
      body.appendChild(element('details', { className: 'told' }, [
        element('summary', { text: _('As the command line tells it') }),
        element('pre', { text: reasons.map(function (reason) {
          return 'melsep: ' + image.name + ': ' + reason;
        }).join('\n') })]));
    }
    // Nothing is drawn of the disks of a file that holds none melsep cuts:
    // what its header seems to say is not a disk's. Its other disks stay
    // to be chosen.
    if (listing && listing.disks) {
      var refused = outcome === 'refused';
      drawDisks(body, image, index, listing, refused);
      if (!refused) {
        drawRuns(body, index, listing);
      }
    }
    if (image.result) {
      var files = image.result.files;
      body.appendChild(heading('files-' + index, _('Files')));
      body.appendChild(filesTable(image, index));
    } else if (listing && listing.disks && outcome !== 'refused') {
      body.appendChild(element('p', { className: 'quiet',
        text: _('No file is written from this disk.') }));
    }
    var actions = element('p', { className: 'actions' });
    if (image.result) {
      var zip = download(image.stem + '.zip',
        format(_('Download all files as %s.zip'), [image.stem]), null, function () {
          return zipOf(files.map(function (file) { return [file.name, file.bytes]; }));
        }, 'application/zip');
      zip.className = 'button zip';
      actions.appendChild(zip);
      actions.appendChild(copyButton(_('Copy the manifest (SHA-256)'),
        format(_('Copy the SHA-256 manifest of %s'), [image.name]),
        function () {
          return catalogueOf([image], function () { return ''; }).sums;
        }));
    }
    var json = image.result ? image.result.json : image.error && image.error.json;
    if (json) {
      var listingLink = download(image.stem + '.json',
        format(_('Download the listing as %s.json'), [image.stem]), null, function () {
          return new TextEncoder().encode(json);
        }, 'application/json');
      listingLink.className = 'json';
      actions.appendChild(listingLink);
    }
    if (actions.firstChild) {
      body.appendChild(actions);
    }
    return card;
  }

  function draw() {
    // A redraw makes every control anew: the one that had the focus gets
    // it back, so that a keyboard is not thrown to the top.
    var focused = document.activeElement && document.activeElement.id;
    urls.forEach(function (url) { URL.revokeObjectURL(url); });
    urls = [];
    var list = document.getElementById('images');
    list.textContent = '';
    images.forEach(function (image, index) {
      list.appendChild(drawImage(image, index));
    });
    document.getElementById('summary').textContent =
      images.length > 0 ? together(melsep.summary(images.map(outcomeOf))) : '';
    document.getElementById('list-actions').hidden = images.length === 0;
    document.getElementById('skip-images').hidden = images.length === 0;
    var done = images.filter(function (image) { return image.result; });
    var old = document.getElementById('zip-all');
    var all = download('melsep.zip', pageText('zipAll'), null, function () {
      var entries = [];
      done.forEach(function (image) {
        image.result.files.forEach(function (file) {
          entries.push([image.stem + '/' + file.name, file.bytes]);
        });
      });
      return zipOf(entries);
    }, 'application/zip');
    all.id = 'zip-all';
    all.className = 'button';
    all.hidden = images.length < 2 || done.length === 0;
    old.replaceWith(all);
    var catalogue = function () {
      return catalogueOf(done, function (image) { return image.stem; });
    };
    var sums = download('SHA256SUMS', pageText('sumsAll'), null, function () {
      return new TextEncoder().encode(catalogue().sums);
    });
    sums.id = 'sums-all';
    sums.hidden = all.hidden;
    document.getElementById('sums-all').replaceWith(sums);
    var dat = download('melsep.dat', pageText('datAll'), null, function () {
      return new TextEncoder().encode(catalogue().datafile);
    }, 'application/xml');
    dat.id = 'dat-all';
    dat.hidden = done.length === 0;
    document.getElementById('dat-all').replaceWith(dat);
    var again = focused && document.getElementById(focused);
    if (again) {
      again.focus();
    }
    scrollStops();
  }

  // A tab stop on each view that scrolls sideways, so that a keyboard can
  // scroll it, and none on one that does not: a stop for nothing.
  function scrollStops() {
    Array.prototype.forEach.call(document.querySelectorAll('.scroll, .inside'),
      function (node) {
        if (node.scrollWidth > node.clientWidth) {
          node.setAttribute('tabindex', '0');
        } else {
          node.removeAttribute('tabindex');
        }
      });
  }
  window.addEventListener('resize', scrollStops);

  // A run that fell short: where, why, and how much, in the catalog's
  // words for what the command line says of it.
  function health(run) {
    return together(format(run.stop.readOn
      ? _('incomplete at C%d H%d R%d (%s; read on past it), %s bytes missing')
      : _('incomplete at C%d H%d R%d (%s), %s bytes missing'),
    [run.stop.c, run.stop.h, run.stop.r, _(run.stop.text), String(run.missing)]));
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
        var image = { name: file.name, stem: '', bytes: new Uint8Array(0), looking: {} };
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

  // A put: the one image among the files given, the rest put back into
  // it by the core, which says what it refuses; the new image offered as
  // a download under the old one's name.
  var putLast = null;  // {image, files}, put again when the language changes
  function showPut(items) {
    var place = document.getElementById('put-result');
    place.replaceChildren.apply(place, items.filter(Boolean));
  }
  function putBack(given) {
    var images = given.filter(function (file) {
      return /\.d(88|77|68|98)$/i.test(file.name);
    });
    if (images.length !== 1) {
      showPut([element('p', { className: 'bad', text: images.length === 0
        ? _('No D88 image was given; give one with its files.')
        : format(_('%d D88 images were given; give one with its files.'),
          [images.length]) })]);
      return Promise.resolve();
    }
    var image = images[0];
    // The core says which names a put reads; one that is nearly such a
    // name goes to it too, which refuses it rather than lose a record.
    var others = given.filter(function (file) { return file !== image; });
    var files = others.filter(function (file) {
      return melsep.role(file.name) !== 'ignored';
    });
    var ignored = others.filter(function (file) {
      return melsep.role(file.name) === 'ignored';
    }).map(function (file) { return file.name; });
    return Promise.all([image].concat(files).map(function (file) {
      return file.arrayBuffer().then(function (buffer) {
        return { name: file.name, bytes: new Uint8Array(buffer) };
      });
    })).then(function (read) {
      putLast = { image: read[0], files: read.slice(1), ignored: ignored };
      return putAgain();
    }, function (error) {
      showPut([element('p', { className: 'bad', text: String(error) })]);
    });
  }
  // The files dropped that a put does not read, each with why.
  function ignoredList() {
    if (!putLast.ignored.length) {
      return null;
    }
    return element('div', {}, [
      element('p', { text: _('Left out, as a put reads no file of these names ' +
        '(DRIVER and MUS00 to MUS96 only):') }),
      element('ul', { className: 'messages' }, putLast.ignored.map(function (name) {
        return element('li', { className: 'note', text: name });
      }))
    ]);
  }
  function putAgain() {
    if (!putLast) {
      return Promise.resolve();
    }
    var image = putLast.image;
    var repack = document.getElementById('put-repack').checked;
    return melsep.put(image.bytes, putLast.files,
      { name: image.name, repack: repack }).then(function (result) {
      var warnings = result.listing.messages.map(function (message) {
        return element('li', { className: message.kind, text: message.said });
      });
      var changed = result.listing.put.sectors.filter(function (sector) {
        return sector.changes;
      }).length;
      showPut([
        element('p', { text: format(_('%s: %s files put back; sectors changed: %s.'),
          [image.name, String(putLast.files.length), String(changed)]) }),
        warnings.length ? element('ul', { className: 'messages' }, warnings) : null,
        // Kept through the list's redraws, which revoke the list's own.
        element('p', {}, [download(image.name,
          format(_('Download the new %s'), [image.name]), null,
          function () { return result.image; }, null, true)]),
        ignoredList()
      ]);
    }, function (error) {
      // The command line's lines, in the language chosen: each names the
      // file it is about; the program's name left out, as on the cards.
      var told = String(error.message).split('\n').map(function (line) {
        return element('li', { className: 'error', text: line.replace(/^melsep: /, '') });
      });
      showPut([element('p', { className: 'bad', text: format(
        _('%s is unchanged: nothing was put back.'), [image.name]) }),
      element('ul', { className: 'messages' }, told), ignoredList()]);
    });
  }
  var putZone = document.getElementById('put');
  var putInput = document.getElementById('put-files');
  document.getElementById('put-choose').addEventListener('click', function () {
    putInput.click();
  });
  putInput.addEventListener('change', function () {
    putBack(Array.prototype.slice.call(putInput.files)).then(function () {
      putInput.value = '';
    });
  });
  document.getElementById('put-repack').addEventListener('change', putAgain);
  ['dragenter', 'dragover'].forEach(function (type) {
    putZone.addEventListener(type, function (event) {
      event.preventDefault();
      event.stopPropagation();
      putZone.classList.add('over');
    });
  });
  putZone.addEventListener('dragleave', function () {
    putZone.classList.remove('over');
  });
  putZone.addEventListener('drop', function (event) {
    event.preventDefault();
    event.stopPropagation();
    putZone.classList.remove('over');
    putBack(Array.prototype.slice.call(event.dataTransfer.files));
  });

  var input = document.getElementById('files');
  var drop = document.getElementById('drop');
  document.getElementById('choose').addEventListener('click', function () {
    input.click();
  });
  input.addEventListener('change', function () {
    take(input.files).then(function () { input.value = ''; });
  });
  document.getElementById('clear').addEventListener('click', function () {
    images = [];
    draw();
    document.getElementById('choose').focus();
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
    putAgain();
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
